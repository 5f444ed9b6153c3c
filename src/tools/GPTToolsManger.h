#pragma once

// Fills the two process-wide tool registries. Made once by the application object, before any
// window opens; a second instance would register every id again and end the process.
class GPTToolsManger final {
public:
    GPTToolsManger();
};
