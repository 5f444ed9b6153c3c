#pragma once

#include <QObject>
#include <QPointer>

class ChatMessage;
class ChatToolCall;
class ChatFragment;

// A child reports to its owner through one of these; the owner is always a QObject that
// implements the interface, and the child holds it weakly (see WeakDelegate).
class ChatMessageDelegate {
public:
    virtual void messageDidChange(ChatMessage *message) = 0;
    // Only the message's token cost changed since it last reported: counted, not edited.
    virtual void tokenCostDidChange(ChatMessage *message) { messageDidChange(message); }

protected:
    ~ChatMessageDelegate() = default;
};

class ChatToolCallDelegate {
public:
    virtual void toolCallDidChange(ChatToolCall *toolCall) = 0;

protected:
    ~ChatToolCallDelegate() = default;
};

class ChatFragmentDelegate {
public:
    virtual void fragmentDidChange(ChatFragment *fragment) = 0;

protected:
    ~ChatFragmentDelegate() = default;
};

// A weak reference to an object seen through one of its interfaces: it reads as null once the
// object is destroyed, so a child never calls into an owner that has gone.
template<class Interface> class WeakDelegate {
public:
    WeakDelegate() = default;
    template<class Object>
    WeakDelegate(Object *object) // NOLINT: implicit on purpose, `setDelegate(this)`
        : m_object(object)
        , m_interface(object) {}

    Interface *get() const { return m_object ? m_interface : nullptr; }
    QObject *object() const { return m_object.data(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    QPointer<QObject> m_object;
    Interface *m_interface = nullptr;
};
