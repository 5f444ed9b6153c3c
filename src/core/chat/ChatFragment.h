#pragma once

#include "core/chat/ChatDelegates.h"
#include "core/chat/PersistantChat.h"
#include "core/service/ServiceLookup.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

// A file or image a tool produced, carried by a message of role `fragment`. Writes of the
// content or the embedding vector tell that message, which tells its chat.
class ChatFragment final : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QString> id READ id CONSTANT)
    Q_PROPERTY(QDateTime lastDate READ lastDate CONSTANT)
    Q_PROPERTY(FragmentType fragmentType READ fragmentType CONSTANT)
    Q_PROPERTY(std::optional<QString> name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(std::optional<QString> content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(std::optional<QList<double>> embeddings READ embeddings WRITE setEmbeddings NOTIFY
                   embeddingsChanged)
    Q_PROPERTY(std::optional<QByteArray> imageData READ imageData WRITE setImageData NOTIFY
                   imageDataChanged)

public:
    enum class FragmentType { file, chart, image };
    Q_ENUM(FragmentType)
    static QString fragmentTypeRawValue(FragmentType type);
    static std::optional<FragmentType> fragmentTypeFromRawValue(const QString &text);

    // A new fragment with a new id, dated now, everything else absent.
    explicit ChatFragment(FragmentType fragmentType);

    // A text file a tool wrote. Content without a vector starts computing one in the background
    // with the service `embeddingsService` finds (none: the vector stays absent).
    static std::shared_ptr<ChatFragment>
    makeFile(const std::optional<QString> &name, const std::optional<QString> &content,
             const std::optional<QList<double>> &embeddings = std::nullopt,
             const EmbeddingsServiceLookup &embeddingsService = {});
    // Nothing for no stored fragment; never starts an embedding request.
    static std::shared_ptr<ChatFragment>
    fromPersisted(const std::optional<PersistantChat::Fragment> &stored);
    PersistantChat::Fragment stored() const;

    std::optional<QString> id() const { return m_id; }
    QDateTime lastDate() const { return m_lastDate; }
    FragmentType fragmentType() const { return m_fragmentType; }
    std::optional<QString> name() const { return m_name; }
    std::optional<QString> content() const { return m_content; }
    std::optional<QList<double>> embeddings() const { return m_embeddings; }
    std::optional<QByteArray> imageData() const { return m_imageData; }
    ChatFragmentDelegate *updateDelegate() const { return m_updateDelegate.get(); }

    void setName(const std::optional<QString> &name);
    void setContent(const std::optional<QString> &content);
    void setEmbeddings(const std::optional<QList<double>> &embeddings);
    void setImageData(const std::optional<QByteArray> &imageData);
    void setUpdateDelegate(WeakDelegate<ChatFragmentDelegate> delegate);

    // Asks the embeddings service for the vector of `text` and stores it; without a service, or
    // when the request fails, the fragment stays as it is and nothing is reported.
    QCoro::Task<> computeEmbeddings(QString text, EmbeddingsServiceLookup embeddingsService);

    // Equal when both ids are absent, or both present and equal.
    bool operator==(const ChatFragment &other) const { return m_id == other.m_id; }

signals:
    void nameChanged();
    void contentChanged();
    void embeddingsChanged();
    void imageDataChanged();
    void updateDelegateChanged();

private:
    ChatFragment(const std::optional<QString> &id, const QDateTime &lastDate,
                 FragmentType fragmentType);
    void reportChange();

    const std::optional<QString> m_id;
    const QDateTime m_lastDate;
    const FragmentType m_fragmentType;
    std::optional<QString> m_name;
    std::optional<QString> m_content;
    std::optional<QList<double>> m_embeddings;
    std::optional<QByteArray> m_imageData;
    WeakDelegate<ChatFragmentDelegate> m_updateDelegate;
};

size_t qHash(const ChatFragment &fragment, size_t seed = 0);
