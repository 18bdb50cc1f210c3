#pragma once
// A small C interface over the WebRTC audio processing module's echo canceller:
// one mono stream at one sample rate, fed in 10 ms frames of float samples.
// Every function takes a null handle and then does nothing (or answers 0/false).

#include <cstdint>

extern "C" {

struct quillet_echo;

// A new canceller for `sample_rate` Hz, or null when the module cannot be made.
quillet_echo* quillet_echo_new(uint32_t sample_rate);
// Samples per frame (sample rate ÷ 100); 0 for null.
uint32_t quillet_echo_frame(const quillet_echo* echo);
// Cleans one near-end (microphone) frame in place. False for null or a module error.
bool quillet_echo_capture(quillet_echo* echo, float* frame);
// Hands one far-end (played) frame to the module; `frame` is left unchanged.
bool quillet_echo_render(quillet_echo* echo, const float* frame);
void quillet_echo_free(quillet_echo* echo);

}
