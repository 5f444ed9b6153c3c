/*
 * Collects two lists from the context's chat: the names of named file fragments among its
 * messages, and the paths of its documents. Both go comma-joined into one result text and are
 * echoed to the verbose output. When the configured active directory is reported gone, that notice
 * is appended to both. With no chat, both lists are empty and the result still carries both
 * labels.
 */
#include "tools/ListFiles.h"

#include "core/chat/Chat.h"

QCoro::Task<GPTToolFunction::Result> GPTToolFunction::ListFiles::execute(QString,
                                                                         ToolContext context) {
    QStringList names;
    QStringList paths;
    std::optional<QString> gone;
    if (const std::shared_ptr<const Chat> chat = context.chat()) {
        gone = activeDirectoryGone(chat->config().tools.activeDirectory);
        for (const auto &message : chat->messages()) {
            // Only fragment messages that carry a fragment are looked at, and of those only file
            // fragments with a name are listed; a nameless file fragment adds nothing.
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
    context.writeVerbose(QStringLiteral("Fragments: ") + joinedNames);
    context.writeVerbose(QStringLiteral("\n\n"));
    context.writeVerbose(QStringLiteral("Knowledge Files:") + joinedPaths);
    Result result;
    result.content = QStringLiteral("Generated Files: ") + joinedNames +
                     QStringLiteral(" \n Context Knowledge Files: ") + joinedPaths;
    // The active directory's files are never listed; a model that expects them there learns
    // why they are out of reach.
    if (gone) {
        context.writeVerbose(QStringLiteral("\n\n") + *gone);
        result.content += QStringLiteral(" \n ") + *gone;
    }
    co_return result;
}
