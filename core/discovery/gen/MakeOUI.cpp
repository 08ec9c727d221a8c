// Build-time tool: MakeOUI SOURCE OUTPUT turns the IEEE oui.txt into the embedded vendor list.
#include "core/discovery/gen/OuiConvert.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::cerr << "usage: MakeOUI SOURCE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "MakeOUI: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string out = ouiconvert::Convert(buf.str());
  if (out.empty()) {
    std::cerr << "MakeOUI: no vendor entries in " << argv[1] << "\n";
    return 1;
  }
  // Written beside the target and renamed, so an interrupted build never leaves half a list.
  const std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << out;
    if (!o.flush()) {
      std::cerr << "MakeOUI: cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::cerr << "MakeOUI: cannot create " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
