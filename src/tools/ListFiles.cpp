#include "tools/ListFiles.h"

#include "core/chat/Chat.h"
#include "tools/ToolChat.h"

QCoro::Task<GPTToolFunction::Result>
GPTToolFunction::ListFiles::execute(QString, ChatServiceCoordinator *coordinator,
                                    VerbosePipe *verbosePipe, Cancellation) {
    QStringList names;
    QStringList paths;
    if (const std::shared_ptr<Chat> chat = ToolChat::chatOf(coordinator)) {
        for (const auto &message : chat->messages()) {
            if (message->role() != ChatRole::fragment || !message->fragment())
                continue;
            const auto fragment = message->fragment();
            if (fragment->fragmentType() == ChatFragment::FragmentType::file && fragment->name())
                names.append(*fragment->name());
        }
        for (const auto &document : chat->documents())
            paths.append(document->path());
    }
    const QString joinedNames = names.join(QStringLiteral(", "));
    const QString joinedPaths = paths.join(QStringLiteral(", "));
    writeVerbose(verbosePipe, QStringLiteral("Fragments: ") + joinedNames);
    writeVerbose(verbosePipe, QStringLiteral("\n\n"));
    writeVerbose(verbosePipe, QStringLiteral("Knowledge Files:") + joinedPaths);
    Result result;
    result.content = QStringLiteral("Generated Files: ") + joinedNames +
                     QStringLiteral(" \n Context Knowledge Files: ") + joinedPaths;
    co_return result;
}
