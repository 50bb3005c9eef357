// Writes the udev rule file from the table of bridges, at build time; with
// --drivers, prints the table's drivers one a line, for the rule's check.
//   rk_udev_rule_writer FILE | --drivers
#include "adapter/i2cdev/KnownBridges.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: rk_udev_rule_writer FILE | --drivers\n");
        return 2;
    }
    if (std::string_view(argv[1]) == "--drivers") {
        for (const auto& bridge : KnownBridges::All())
            std::cout << bridge.driver << '\n';
        return std::cout ? 0 : 1;
    }
    std::ofstream out(argv[1], std::ios::trunc);
    out << KnownBridges::UdevRule();
    out.close();
    if (!out) {
        std::fprintf(stderr, "rk_udev_rule_writer: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
