// Makes a private directory removed on signals, writes its file, removes
// both, then waits for a signal to end it. Run under strace by the tempfs
// tests, which deliver a signal at the removal and watch what follows.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/unique_fd.hpp"
#include "tempfs/temp.hpp"

int main() {
  auto dir = kiv::PrivateFileDir::create("probe", kiv::OnSignals::Remove);
  if (!dir) {
    std::fprintf(stderr, "%s\n", dir.error().display().c_str());
    return 1;
  }
  if (!kiv::UniqueFd(::open(dir->file().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600))) return 1;
  dir->remove_now();
  for (;;) ::pause();
}
