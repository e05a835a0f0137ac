// Prints the words utf8Arguments gives, one a line, each byte as two hex digits, so that no
// console or code page stands between the words and the test that reads them.

#include <cstdio>
#include <string>

#include "platform/arguments.h"

int main(int argc, char** argv) {
    for (const std::string& word : plixa::utf8Arguments(argc, argv)) {
        for (unsigned char c : word) {
            std::printf("%02x", c);
        }
        std::printf("\n");
    }
    return 0;
}
