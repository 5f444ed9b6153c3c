// Seeds a clean home folder for the start-up measurement: a stored chat of N messages selected
// as the last chat, an API key kept in the settings file (no keyring needed) and the welcome
// sheet already seen; with a second number M, also an earlier chat holding M pictures of 1 MB,
// which make the store a large file. With "long" after them, the chat's messages are those of a
// heavy user's long chat (LongChatText.h: most of 16 KB, every 200th of 100 KB). Run with HOME
// and the XDG folders pointing at that home.
// Usage: seed_chat_store [N] [M] [long]
#include "LongChatText.h"
#include "app/ContentViewModel.h"
#include "app/UserDefaults.h"
#include "core/chat/Chat.h"
#include "core/settings/SimpleCryptable.h"
#include "store/ChatStore.h"
#include "store/TavrinAppCommon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace {

// A reply of the usual shape: prose, a list and a code block.
QString replyText(int index) {
    return QStringLiteral("Here is answer %1. It explains the idea in a few sentences, with "
                          "**bold** words and `inline code`.\n\n- one point\n- another point\n\n"
                          "```cpp\nint value = %1;\nreturn value * 2;\n```\n")
        .arg(index);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    const int pictures = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;
    const bool longTexts = argc > 3 && qstrcmp(argv[3], "long") == 0;

    auto chat = std::make_shared<Chat>();
    ChatConfig config = chat->config();
    config.chat.model = QStringLiteral("gpt-4o");
    chat->setConfig(config);
    chat->setTitle(QStringLiteral("Long chat"));
    Chat::MessageList messages;
    for (int i = 0; i < count; ++i) {
        const bool user = i % 2 == 0;
        messages.append(std::make_shared<ChatMessage>(
            std::nullopt, user ? ChatRole::user : ChatRole::assistant,
            longTexts ? LongChatText::text(i)
            : user    ? QStringLiteral("Question %1: how does this part work?").arg(i)
                      : replyText(i)));
    }
    chat->setMessages(messages);

    const QString path = TavrinAppCommon::storeConfiguration();
    QDir().mkpath(QFileInfo(path).path());
    ChatStore store;
    store.open(path);
    // Ten pictures a chat, kept before the selected chat; bytes that do not repeat, as a
    // photo's do not.
    QByteArray picture(1'000'000, Qt::Uninitialized);
    for (int first = 0; first < pictures; first += 10) {
        PersistantChat values;
        values.configData = ChatConfig::defaultConfig().toJsonData();
        values.title = QStringLiteral("Pictures %1").arg(first / 10 + 1);
        for (int number = first; number < std::min(first + 10, pictures); ++number) {
            for (qsizetype at = 0; at + 8 <= picture.size(); at += 8)
                *reinterpret_cast<quint64 *>(picture.data() + at) =
                    (quint64(number) << 32 ^ quint64(at)) * 0x9e3779b97f4a7c15ULL;
            PersistantChat::Message message;
            message.id = QStringLiteral("P%1").arg(number);
            message.role = QStringLiteral("user");
            message.content = QStringLiteral("What is in this picture?");
            message.timestamp = QDateTime::fromMSecsSinceEpoch(1'600'000'000'000 + number);
            message.attachments = QList<PersistantChat::Attachment>{
                {QStringLiteral("A%1").arg(number), QStringLiteral("image"),
                 QStringLiteral("photo-%1.jpg").arg(number), picture}};
            values.sortedMessages.append(message);
        }
        store.keep(values).waitForFinished();
    }
    const qint64 id = store.keep(*chat).result();
    store.close();

    UserDefaults::setJSONValue(PersistentIdentifier{id}.toJson(),
                               ContentViewModel::lastSelectedChatKey);
    auto settings = UserDefaults::standard();
    settings->setValue(QStringLiteral("welcome_v2_macos"), false);
    // The stored form of a key from before the keyring: usable at once, without a keyring. Such
    // settings hold JSON text as bytes.
    settings->setValue(QStringLiteral("appConfig-openAIApiSecured"),
                       '"' + SimpleCryptable::scramble(QStringLiteral("sk-bench")).toLatin1() +
                           '"');
    settings->sync();
    std::printf("seeded chat %lld with %d messages and %d pictures before it\n",
                static_cast<long long>(id), count, pictures);
    return 0;
}
