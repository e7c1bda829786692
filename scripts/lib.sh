# Shared by the README's commands. Source it; it defines helpers and sets nothing else.

say()  { printf 'yelt: %s\n' "$*" >&2; }
fail() { printf 'yelt: ERROR: %s\n' "$*" >&2; exit 1; }

# Commands run when the shell exits, in the order they were added.
YELT_EXIT_COMMANDS=()
yelt_on_exit() {
  YELT_EXIT_COMMANDS+=("$1")
  trap 'for command in "${YELT_EXIT_COMMANDS[@]}"; do eval "$command"; done' EXIT
}

# Runs the setup step and prints the JUCE folder.
yelt_setup() {
  local out
  out=$(bash "$root/scripts/setup.sh") || fail "setup failed"
  printf '%s\n' "$out" | sed -n 's/^JUCE_DIR=//p' | tail -n1
}

# A build folder configured against another JUCE tree (the patch set changed) cannot be reconfigured:
# JUCE's helper build remembers its source folder. Such a folder is emptied first.
prepare_build_dir() {
  local dir=$1 juce_dir=$2 marker="$1/.yelt-juce-dir"
  if [ -d "$dir" ] && [ "$(cat "$marker" 2>/dev/null)" != "$juce_dir" ]; then
    say "JUCE tree changed: starting $dir afresh"
    rm -rf "$dir"
  fi
  mkdir -p "$dir"
  printf '%s\n' "$juce_dir" > "$marker"
}

# Gives this shell a display: the real one when there is one, else a private Xvfb that is stopped
# when the shell exits.
start_virtual_display() {
  if [ -n "${DISPLAY:-}" ] && [ "${YELT_FORCE_XVFB:-0}" != 1 ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  command -v Xvfb >/dev/null || fail "Xvfb is not installed (scripts/setup.sh installs it)"
  local fifo; fifo=$(mktemp -u)
  mkfifo "$fifo"
  # -displayfd picks a free display number, so parallel runs do not collide.
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  YELT_XVFB_PID=$!
  yelt_on_exit "kill $YELT_XVFB_PID 2>/dev/null || true"
  local number
  read -r -t 20 number <"$fifo" || { rm -f "$fifo"; fail "Xvfb did not start"; }
  rm -f "$fifo"
  export DISPLAY=":$number"
  say "no display found: using a virtual display (Xvfb) on $DISPLAY"
}
