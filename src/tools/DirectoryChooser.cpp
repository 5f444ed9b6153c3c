/*
 * Keeps one process-wide chooser in a function-local static; shared() returns null until setShared
 * installs one.
 */
#include "tools/DirectoryChooser.h"

namespace {

std::shared_ptr<DirectoryChooser> &instance() {
    static std::shared_ptr<DirectoryChooser> chooser;
    return chooser;
}

} // namespace

DirectoryChooser *DirectoryChooser::shared() {
    return instance().get();
}

void DirectoryChooser::setShared(std::shared_ptr<DirectoryChooser> chooser) {
    instance() = std::move(chooser);
}
