#!/usr/bin/env bash
# Checks the layer rule of the source tree: every folder includes only its own headers and
# those of the layers below it, every library links only the layers below it, and window
# classes live only in ui/ and the program. The test command runs this; run it by hand after
# moving files.
#
#   base -> model -> engine -> host, catalogue -> app -> ui/common
#        -> ui/panels, ui/browser, ui/plugins, ui/catalogue -> ui/window -> program
#
# Folders on one level (host and catalogue; the four ui parts) do not include each other.
# checker/ stands apart: it may use the base only, and nothing uses it.
set -euo pipefail
cd "$(dirname "$0")/.."

# The layer of a path (a source file or an included header), or nothing outside the layers.
layer_of() {
  case $1 in
    base/*) echo base ;;
    model/*) echo model ;;
    engine/*) echo engine ;;
    host/*) echo host ;;
    catalogue/*) echo catalogue ;;
    app/*) echo app ;;
    ui/common/*) echo ui/common ;;
    ui/panels/*) echo ui/panels ;;
    ui/browser/*) echo ui/browser ;;
    ui/plugins/*) echo ui/plugins ;;
    ui/catalogue/*) echo ui/catalogue ;;
    ui/window/*) echo ui/window ;;
    program/*) echo program ;;
    checker/*) echo checker ;;
  esac
}

# What each layer may use besides itself.
declare -A below=(
  [base]=""
  [model]="base"
  [engine]="base model"
  [host]="base model engine"
  [catalogue]="base model engine"
  [app]="base model engine host catalogue"
  [ui/common]="base model engine host catalogue app"
  [ui/panels]="base model engine host catalogue app ui/common"
  [ui/browser]="base model engine host catalogue app ui/common"
  [ui/plugins]="base model engine host catalogue app ui/common"
  [ui/catalogue]="base model engine host catalogue app ui/common"
  [ui/window]="base model engine host catalogue app ui/common ui/panels ui/browser ui/plugins ui/catalogue"
  [program]="base model engine host catalogue app ui/common ui/panels ui/browser ui/plugins ui/catalogue ui/window"
  [checker]="base"
)
# The library each layer builds, for the link check.
declare -A library=(
  [base]=tq_base [model]=tq_model [engine]=tq_engine [host]=tq_host [catalogue]=tq_catalogue
  [app]=tq_app [ui/common]=tq_ui_common [ui/panels]=tq_ui_panels [ui/browser]=tq_ui_browser
  [ui/plugins]=tq_ui_plugins [ui/catalogue]=tq_ui_catalogue [ui/window]=tq_ui_window
)

allowed() { # layer used-layer
  [ "$1" = "$2" ] && return 0
  local l
  for l in ${below[$1]}; do [ "$l" = "$2" ] && return 0; done
  return 1
}

faults=0
fault() {
  echo "$1"
  faults=$((faults + 1))
}

sources=$(find base model engine host catalogue app ui program checker -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.ipp' \) | sort)

# Includes: every quoted include of every source, with both sides' layers.
while IFS=$'\t' read -r file header; do
  from=$(layer_of "$file")
  to=$(layer_of "$header")
  [ -n "$to" ] && [ "$from" != "$to" ] || continue
  allowed "$from" "$to" || fault "$file includes $header: $from may not use $to"
done < <(echo "$sources" | xargs grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
           | sed 's/^\([^:]*\):[^"]*"\([^"]*\)".*/\1\t\2/' \
           | grep -E $'\t(base|model|engine|host|catalogue|app|ui|program|checker)/')

# Links: a layer's library names no library of a layer it may not use.
links=$(for list in $(find base model engine host catalogue app ui program checker -name CMakeLists.txt | sort); do
  tr '\n' ' ' <"$list" | grep -oE 'target_link_libraries\([^)]*\)' | sed "s|^|$list |"
done)
while read -r list statement target rest; do
  for layer in "${!library[@]}"; do
    [ "$target" = "${library[$layer]}" ] || continue
    for other in "${!library[@]}"; do
      allowed "$layer" "$other" && continue
      for word in $rest; do
        [ "${word%)}" = "${library[$other]}" ] && fault "$list: $target links ${library[$other]}: $layer may not use $other"
      done
    done
  done
done < <(echo "$links" | sed 's/target_link_libraries(/target_link_libraries /')

# Window classes: nothing outside ui/ and the program derives from JUCE's components, windows,
# editors or looks and feels.
window='public[[:space:]]+juce::(Component|DocumentWindow|ResizableWindow|TopLevelWindow|DialogWindow|AudioProcessorEditor|LookAndFeel[A-Za-z0-9_]*|Button|TextButton|Label|Slider|ComboBox|ListBox|Viewport|TreeView|TabbedComponent|CallOutBox|AlertWindow)\b'
for file in $sources; do
  case $file in ui/* | program/*) continue ;; esac
  if grep -qE "$window" "$file"; then
    fault "$file defines a window class: those live in ui/ or the program"
  fi
done

if [ $faults -gt 0 ]; then
  echo "layer check: $faults faults"
  exit 1
fi
echo "layer check: $(echo "$sources" | wc -l) sources keep to their layers"
