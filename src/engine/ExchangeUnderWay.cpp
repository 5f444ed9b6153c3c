#include "engine/ExchangeUnderWay.h"

namespace {

std::list<Cancellation> &running() {
    static std::list<Cancellation> exchanges;
    return exchanges;
}

} // namespace

ExchangeUnderWay::ExchangeUnderWay(Cancellation &cancellation) {
    if (!cancellation.canBeCancelled())
        cancellation = Cancellation();
    m_entry = running().insert(running().end(), cancellation);
}

ExchangeUnderWay::~ExchangeUnderWay() {
    running().erase(m_entry);
}

void ExchangeUnderWay::stopAll() {
    // A copy: a stopped exchange may end inside cancel() and leave the list.
    const std::list<Cancellation> exchanges = running();
    for (const Cancellation &cancellation : exchanges)
        cancellation.cancel();
}
