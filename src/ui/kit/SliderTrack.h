#pragma once

class QSlider;

// Draws a horizontal slider's track in colours that stand out from the panes it lies on in
// either appearance (the style's own track is a shade of the window colour, nearly invisible in
// the dark one): the part before the knob in the accent colour, the rest in "Text 3". Follows
// later changes of the appearance, and shows the app's focus mark while it has the keyboard.
namespace SliderTrack {

void apply(QSlider *slider);

} // namespace SliderTrack
