// SPDX-License-Identifier: MIT
// The floor of a program's start-up: a C program that prints one line and exits.
#include <stdio.h>

int main(void) {
    puts("hello");
    return 0;
}
