// Oracle of the token cache key: built with libc++, whose standard string hash
// the key is defined by. Each input line holds texts in hexadecimal separated
// by ","; the output line is the seed after combining every text's hash in
// order, starting from 0.
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::uint64_t seed = 0;
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = line.find(',', start);
      const std::string hex = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      std::string text;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) text.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      const std::uint64_t h = std::hash<std::string>{}(text);
      seed ^= h + 0x9e3779b9ULL + (seed << 6) + (seed >> 2);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    std::cout << seed << "\n";
  }
  return 0;
}
