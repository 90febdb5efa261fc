#!/usr/bin/env bash
# Every command that changes what the board does goes through core's gate: the command
# set's state-changing senders may be called only by the gate itself and the streamers
# (the job and the macro that hold the machine while they run). Any other call fails here,
# whatever the object it is called on is named, unless it is a gate or a hold (the doors),
# or the settings sync's sink (which the compiler keeps from being the command set).
#   check-gate.sh [SOURCE_DIR]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

senders='requestAbort|requestFeedHold|requestCycleStop|requestCycleStart|requestCycleStartFenced|requestCycleStartFencedByNext'
senders+='|increaseFeedOverride|decreaseFeedOverride|increaseSpindleOverride|decreaseSpindleOverride|resetOverrides'
senders+='|sysMode|sysModeHoming|sysModeProbing|sysModeToolset|sysModeToolChange|sysModeRestore|sysModeExit'
senders+='|motorReset|setAxisHomed|requestHoming|manualZero|adjustStall|setAxisPosition|setWorkOffset'
senders+='|jogDistance|jogSpeed|jogSetSpeed|jogMpos|jogPendant|setOutput|sendMdi|setToolDiameter|setToolOffset'
senders+='|setSpindleOffset|spindleRelease|spindleForward|spindleReverse|spindleOff|spindleFrequency'
senders+='|probeStart|toolsetStart|modifySetting|saveSettings|sdStartStreaming|bootloaderJump'
senders+='|start_streaming|resume_streaming'

# The gate, the command set itself and the streamers.
exempt='^(core/link/|core/state/MachineGate\.|core/gcode/GcodeSender\.|core/gcode/Streamer)'

status=0
while IFS= read -r file; do
  [[ $file =~ $exempt ]] && continue
  # A call is allowed only on a door: an object whose name says gate or hold.
  perl -ne '
    BEGIN { $senders = shift @ARGV; }
    next if m{^\s*//};
    while (/([A-Za-z_][A-Za-z_0-9]*(?:\(\))?)\s*(?:->|\.)\s*('"$senders"')\s*\(/g) {
      my ($recv, $name) = ($1, $2);
      next if $recv =~ /([gG]ate|[hH]old|system\(\)|^sink$)/;
      print "$ARGV:$.: $name called on $recv, not through the gate\n";
      $bad = 1;
    }
    END { exit($bad ? 1 : 0); }
  ' "$senders" "$file" </dev/null || status=1
done < <(find core ui procedures remote app -name '*.cpp' -o -name '*.h' | sort)

if [ $status -ne 0 ]; then
  echo "check-gate: commands that change the board must go through MachineGate (core/state/MachineGate.h)" >&2
fi
exit $status
