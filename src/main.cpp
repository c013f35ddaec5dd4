#include "lib/app.h"

int main() { quorvane::run_app(); }
