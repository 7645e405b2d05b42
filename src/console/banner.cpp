#include "console/banner.h"

#include "console/output.h"
#include "console/styled_text.h"

namespace vlk::console {

namespace {

// VELKARO in the letters of FIGlet's "big" font, every row padded to one width,
// then a row of spaces of that width and a last row of four spaces.
constexpr const char* kArt =
    "\n"
    "__      ________ _      _  __          _____   ____  \n"
    "\\ \\    / /  ____| |    | |/ /    /\\   |  __ \\ / __ \\ \n"
    " \\ \\  / /| |__  | |    | ' /    /  \\  | |__) | |  | |\n"
    "  \\ \\/ / |  __| | |    |  <    / /\\ \\ |  _  /| |  | |\n"
    "   \\  /  | |____| |____| . \\  / ____ \\| | \\ \\| |__| |\n"
    "    \\/   |______|______|_|\\_\\/_/    \\_\\_|  \\_\\\\____/ \n"
    "                                                     \n"
    "    ";

constexpr const char* kTagline = "  The Abyssal Elite Terminal Interface";

std::string rule() {
  std::string text = "  ";
  for (int i = 0; i < 37; ++i) text.append("\u2500");
  return text;
}

}  // namespace

std::string banner_text(bool colour_on) {
  std::string out = StyledText(kArt, Colour::bright_white).render(colour_on);
  out.push_back('\n');
  out.append(StyledText::dimmed(kTagline).render(colour_on));
  out.push_back('\n');
  out.append(StyledText::dimmed(rule()).render(colour_on));
  out.append("\n\n");
  return out;
}

void print_banner() { print(banner_text(styled_output_enabled())); }

}  // namespace vlk::console
