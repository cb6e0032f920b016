# Reads a process's figures as the kernel reports them, for the benches; sourced, not run.
# shellcheck shell=bash

# proc_status PID FIELD: the number after "FIELD:" in /proc/PID/status ("VmRSS", "RssAnon" in kB,
# "Threads"); nothing when the line is absent.
proc_status() { awk -v field="$2:" '$1 == field { print $2; exit }' "/proc/$1/status"; }
