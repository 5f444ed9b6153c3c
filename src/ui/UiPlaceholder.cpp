/*
 * Defines one unused constant so this source has content.
 */
namespace Tavrin {
[[maybe_unused]] static const int uiPlaceholder = 0;
}
