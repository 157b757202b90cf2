/*
 * Hands the command line to vantorel::run, then exits with status zero.
 */
#include "shell/app.hpp"

int main(int argc, char** argv) {
  vantorel::run(argc, argv);
  return 0;
}
