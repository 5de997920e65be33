#!/usr/bin/env bash
# Renders the footer logo from its source drawing (needs Debian's librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert --width 296 --height 115 --format png --output ../kavelo-full.png kavelo-full.svg
