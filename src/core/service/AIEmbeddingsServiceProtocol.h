#pragma once

#include "core/util/Cancellation.h"

#include <QCoroTask>
#include <QList>
#include <QString>

// Turns one text into its embedding vectors (normally one), in the order the provider lists them.
class AIEmbeddingsServiceProtocol {
public:
    virtual ~AIEmbeddingsServiceProtocol() = default;

    virtual QCoro::Task<QList<QList<double>>>
    embeddings(QString text, Cancellation cancellation = Cancellation::none()) = 0;
};
