#!/usr/bin/env bash
# Prints, for FILE, the MD5 of every picture and audio frame that ffmpeg's own
# demuxer and decoders produce, one line per frame: "video MD5" or
# "audio MD5", each stream in decoding order. Pictures are hashed as packed
# 4:2:0 planes, audio as interleaved samples of the decoder's own type (float
# or 16-bit), so no conversion stands between the two decodings. AUDIO names
# the audio stream (default a:0, the first) where ffmpeg opens several.
#   derive-decoded.sh FILE [AUDIO]
set -euo pipefail
file="$1"
astream="${2:-a:0}"
video=$(ffprobe -v error -select_streams v:0 -show_entries stream=index -of csv=p=0 "$file" || true)
audio=$(ffprobe -v error -select_streams "$astream" -show_entries stream=sample_fmt -of csv=p=0 "$file" || true)
if [ -n "$video" ]; then
  ffmpeg -v error -i "$file" -map 0:v:0 -c:v rawvideo -pix_fmt yuv420p -f framemd5 - |
    awk -F', *' '!/^#/ { print "video " $NF }'
fi
if [ -n "$audio" ]; then
  case "$audio" in
    flt|fltp) codec=pcm_f32le ;;
    s16|s16p) codec=pcm_s16le ;;
    s32|s32p) codec=pcm_s32le ;;
    *) echo "derive-decoded: sample format $audio not handled" >&2; exit 1 ;;
  esac
  ffmpeg -v error -i "$file" -map "0:$astream" -c:a "$codec" -f framemd5 - |
    awk -F', *' '!/^#/ { print "audio " $NF }'
fi
