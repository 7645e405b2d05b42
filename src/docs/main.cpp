// vlk-docs: writes the manual page and the shell completion scripts, all
// derived from the command-line grammar, into the folder given.
//   vlk-docs OUTDIR  ->  OUTDIR/vlk.1 OUTDIR/vlk.bash OUTDIR/_vlk OUTDIR/vlk.fish

#include <cstdio>
#include <fstream>
#include <string>

#include "docs/completions.h"
#include "docs/man_page.h"

namespace {

bool write(const std::string& path, const std::string& contents) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << contents;
  file.close();
  if (!file) {
    std::fprintf(stderr, "vlk-docs: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vlk-docs OUTDIR\n");
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = write(folder + "/vlk.1", vlk::docs::man_page());
  ok = write(folder + "/vlk.bash", vlk::docs::bash_completion()) && ok;
  ok = write(folder + "/_vlk", vlk::docs::zsh_completion()) && ok;
  ok = write(folder + "/vlk.fish", vlk::docs::fish_completion()) && ok;
  return ok ? 0 : 1;
}
