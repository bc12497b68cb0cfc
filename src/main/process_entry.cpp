// The process entry: hands main to the GTK run step.
#include "main/startup.h"
#include "shell/gtk/run.h"

int main() {
  kv::program_main(kv::shell::gtk::run);
}
