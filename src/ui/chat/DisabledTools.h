#pragma once

#include <QStringList>

#include <functional>

// The list of tool ids a user switched off, as the settings hold it: an id present (once or
// more) means off. Switching off appends the id once; switching on removes every copy; the
// order of the others never changes.
namespace DisabledTools {

bool isOn(const QStringList &disabledTools, const QString &id);
QStringList switchedOff(QStringList disabledTools, const QString &id);
QStringList switchedOn(QStringList disabledTools, const QString &id);
// The tools that need text embeddings, and so an OpenAI key, by their class name.
bool requiresEmbeddings(const QString &typeName);

// Where the list lives: the presenter's own copy, read and written through these.
struct Binding {
    std::function<QStringList()> get;
    std::function<void(const QStringList &)> set;
};

} // namespace DisabledTools
