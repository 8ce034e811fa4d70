#pragma once
// How this room drives libpng. libpng reports an error by calling a handler that must not return; ours
// copies the message into a PngErrors and longjmps back to the setjmp of the function that drives
// libpng. That function is kept small: it has no C++ object with a destructor alive across the setjmp
// (a longjmp would skip it), uses none of its own locals after a jump, and keeps everything it must
// know afterwards (the stage reached, the output) behind pointers. Callbacks that libpng calls catch
// every exception and turn it into png_error, since nothing may unwind through libpng.
#include <png.h>

#include <cstddef>

namespace spokewright {

struct PngErrors {
  char message[256] = {};
  // The first warning while KEEP_WARNINGS is set: a reader that must not pass over damage turns it on
  // where a warning means that (libpng only warns of some faults in image data it has already used).
  char warning[256] = {};
  bool keep_warnings = false;
};

// The error handler: records the message in the PngErrors given as error pointer, then jumps.
void record_png_error(png_structp png, png_const_charp message);
// Warnings are not errors and are not shown.
void ignore_png_warning(png_structp png, png_const_charp message);
// Keeps the first warning in the PngErrors given as error pointer, when it keeps warnings.
void keep_png_warning(png_structp png, png_const_charp message);

}  // namespace spokewright
