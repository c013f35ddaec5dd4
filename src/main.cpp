#include "app/app.h"

int main() {
  quorvane::run_app();
}
