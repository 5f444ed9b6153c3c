#pragma once

#include <QString>

namespace Utf16 {

// `text` with every surrogate that is not half of a pair replaced by U+FFFD. Such a unit can come
// out of a JSON escape ("\ud83d" alone); left in, it is no character, and text matching over it
// goes wrong.
QString withoutLoneSurrogates(QString text);

} // namespace Utf16
