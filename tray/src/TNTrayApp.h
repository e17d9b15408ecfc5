#pragma once
// The tray agent's program: its start rule, its hidden view and its message loop.
namespace tntray {

// Runs the tray agent with the program's arguments; the exit code. A start that may not run (a
// tray agent runs already, or the first argument is not "/start") ends at once with 0.
int RunTrayAgent(int argc, char** argv);

} // namespace tntray
