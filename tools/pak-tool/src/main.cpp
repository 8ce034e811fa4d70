/*
 * Passes the command-line arguments, less the program name, to pak_tool::run and exits with its
 * status.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "pak_tool.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return pak_tool::run(args, std::cout, std::cerr);
}
