#include "run.hpp"

int main(int argc, char** argv) { ostrel::desktop::run(argc, argv); }
