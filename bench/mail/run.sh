#!/usr/bin/env bash
# The mail intake against real dovecot, run by hand as root:
#   bench/mail/run.sh [build-folder]      (default: build)
# Starts the mail servers of tests/mailpeers, lays 1,000 mails with a small
# attachment each into three mailboxes, and prints mails/s of our IMAP reader's
# bare fetch (one mailbox) and of the intake making them into tickets in an
# empty desk and in one pre-filled with 100,000 tickets (the other two), and
# the ratio of the two intakes.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target mail_bench >/dev/null
exec tests/mailpeers/run.sh "$BUILD/bench/mail/mail_bench"
