// The tavrel-sim program: all of it is the front end's library.
#include "cli/tavrel_sim.h"

int main(int argc, char** argv) { return tavrel::cli::tavrelSim(argc, argv); }
