// Process entry: build the fixed context, hand it to the shell, run it.
#include <cstdio>
#include <exception>
#include <string>

#include "shell.h"

int main() {
  using namespace tolvane;
  try {
    const AppContext context{
        .identity = kIdentity,
        .window = kMainWindow,
        .assets = assetTable(),
        .iconRgba16 = defaultIconRgba16(),
        .iconPng = iconPng(),
    };
    makeShell()->run(context);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running %s: %s\n", std::string(kIdentity.productName).c_str(),
                 e.what());
    return 1;
  }
}
