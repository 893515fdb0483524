/*
 * Hands the command line to `MorvanelApp::main` and returns its result as the exit status.
 */
#include "Morvanel/Views/App/MorvanelApp.h"

int main(int argc, char** argv) {
    return morvanel::MorvanelApp::main(argc, argv);
}
