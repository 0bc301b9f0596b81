// The 148 colour names of CSS (CSS Color Module Level 4, "named colors"), each with its sRGB
// value, one row each in alphabetical order: what --ink and --paper take besides #rrggbb and
// #rgb. Plain data and a lookup; nothing is owned.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "image/output_form.h"

namespace brimlet::app {

struct NamedColor {
  const char* name;  // lower case, as CSS writes it: "rebeccapurple"
  image::Rgb value;
};

// Every name, in alphabetical order.
std::span<const NamedColor> cssColorNames();

// The colour a name stands for, in any letter case of its ASCII letters; nothing for any other
// word.
std::optional<image::Rgb> cssColorNamed(std::string_view name);

}  // namespace brimlet::app
