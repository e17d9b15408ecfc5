// TNTray: the family's resident tray agent. Runs only with "/start" and only once.
#include "TNTrayApp.h"

int main(int argc, char** argv) { return tntray::RunTrayAgent(argc, argv); }
