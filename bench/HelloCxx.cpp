// SPDX-License-Identifier: MIT
// A C++ program that prints one line and exits, linked like kelvoractl (the system's shared C++
// runtime): what loading that runtime adds to the C program's start-up.
#include <cstdio>
#include <string>

int main(int argc, char* argv[]) {
    // A string from the runtime, so that the program needs libstdc++ as kelvoractl does.
    const std::string line = argc > 0 ? std::string("hello from ") + argv[0] : "hello";
    std::puts(line.c_str());
    return 0;
}
