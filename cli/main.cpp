#include "cli/cli.h"

int main(int argc, char** argv) {
    return orvex::cli::Main(argc, argv);
}
