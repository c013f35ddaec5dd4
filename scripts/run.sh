#!/usr/bin/env bash
set -euo pipefail
echo "make run: the program's window arrives with the start-up issue; nothing to open yet."
