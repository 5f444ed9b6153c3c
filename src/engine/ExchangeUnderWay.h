#pragma once

#include "core/util/Cancellation.h"

#include <list>

// Holds one exchange (a send with its tool rounds, a regenerate, a title request) on the list of
// those running now, by its cancellation, so that the quit can stop them all at once. On the GUI
// thread only, as every exchange.
class ExchangeUnderWay final {
public:
    // Holds `cancellation` while this lives. One that cannot be cancelled is replaced first by one
    // that can: whoever started the exchange, the quit must be able to stop it.
    explicit ExchangeUnderWay(Cancellation &cancellation);
    ~ExchangeUnderWay();
    ExchangeUnderWay(const ExchangeUnderWay &) = delete;
    ExchangeUnderWay &operator=(const ExchangeUnderWay &) = delete;

    // Cancels every exchange under way: each stops at once, as a stop stops it.
    static void stopAll();

private:
    std::list<Cancellation>::iterator m_entry;
};
