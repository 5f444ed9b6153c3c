/*
 * Holds only a static constant that no other file can reach.
 */
namespace Tavrin {
[[maybe_unused]] static const int appPlaceholder = 0;
}
