/*
 * Answers the command line's help and version requests before GTK or the display is touched, and
 * otherwise hands the arguments to run_program(), whose result becomes the exit status.
 */
#include "main.h"

#include <getopt.h>

#include <cstdio>

#include "log.h"

namespace {

constexpr const char *kVersion = VIRESKAL_VERSION;

}  // namespace

void print_help(const char *program_name)
{
    printf("Usage: %s [OPTIONS]\n", program_name);
    printf("Options:\n");
    printf("  --help           Display this help message and exit\n");
    printf("  --version        Output version information and exit\n");
    printf("  --debug          Enable additional debug output\n");
}

int main(int argc, char **argv)
{
    // Each long option returns its short letter, so both spellings reach the same case; the
    // all-zero entry ends the table for getopt_long().
    static const struct option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},
        {"debug", no_argument, nullptr, 'd'},
        {nullptr, 0, nullptr, 0},
    };
    int opt;
    while ((opt = getopt_long(argc, argv, "hvd", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'h':
            print_help(argv[0]);
            return 0;
        case 'v':
            printf("%s version %s\n", argv[0], kVersion);
            return 0;
        case 'd':
            // Relaxed order is enough: threads that run_program() starts are created after this
            // store and so see it.
            g_debug.store(1, std::memory_order_relaxed);
            log_fixed(LogLevel::debug, "[DEBUG] Debug mode enabled\n");
            break;
        // getopt_long() has already reported the bad option on stderr.
        default:
            print_help(argv[0]);
            return 1;
        }
    }
    return run_program(argc, argv);
}
