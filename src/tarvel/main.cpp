#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tarvel/boot_log.h"
#include "tarvel/bootstrap.h"

int main(int argc, char** argv) {
    // The first step: every start-up log line measures from here.
    sorvane::BOOT_T0 = std::chrono::steady_clock::now();
    const int status = sorvane::run_program(argc, argv, sorvane::program_hooks());
    // Nothing waits for worker threads or running transfers at the end.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
