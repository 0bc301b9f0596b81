# bash completion for brimlet: the option words, directories after -o, installed font families
# after -f, the colour names of CSS after --ink and --paper and the encodings after --encoding
# (also as --ink=), nothing after -fs (a size), -j (a thread count), --scale or --margin, and
# file names everywhere else and after "--". Needs
# only bash itself; the bash-completion package loads it on demand from its completions
# directory.

# Prints every installed font family name once, one a line, as fontconfig knows them; nothing
# when fontconfig's fc-list is not installed.
_brimlet_font_families() {
  command -v fc-list >/dev/null 2>&1 || return 0
  # Each family name of every font on a line of its own, so no name has to be unescaped or split.
  fc-list --format '%{[]family{%{family}\n}}' 2>/dev/null | LC_ALL=C sort -u
}

# The 148 colour names of CSS, as --ink and --paper take them.
_brimlet_colours='aliceblue antiquewhite aqua aquamarine azure beige bisque black blanchedalmond blue
  blueviolet brown burlywood cadetblue chartreuse chocolate coral cornflowerblue cornsilk
  crimson cyan darkblue darkcyan darkgoldenrod darkgray darkgreen darkgrey darkkhaki
  darkmagenta darkolivegreen darkorange darkorchid darkred darksalmon darkseagreen
  darkslateblue darkslategray darkslategrey darkturquoise darkviolet deeppink deepskyblue
  dimgray dimgrey dodgerblue firebrick floralwhite forestgreen fuchsia gainsboro ghostwhite
  gold goldenrod gray green greenyellow grey honeydew hotpink indianred indigo ivory khaki
  lavender lavenderblush lawngreen lemonchiffon lightblue lightcoral lightcyan
  lightgoldenrodyellow lightgray lightgreen lightgrey lightpink lightsalmon lightseagreen
  lightskyblue lightslategray lightslategrey lightsteelblue lightyellow lime limegreen linen
  magenta maroon mediumaquamarine mediumblue mediumorchid mediumpurple mediumseagreen
  mediumslateblue mediumspringgreen mediumturquoise mediumvioletred midnightblue mintcream
  mistyrose moccasin navajowhite navy oldlace olive olivedrab orange orangered orchid
  palegoldenrod palegreen paleturquoise palevioletred papayawhip peachpuff peru pink plum
  powderblue purple rebeccapurple red rosybrown royalblue saddlebrown salmon sandybrown
  seagreen seashell sienna silver skyblue slateblue slategray slategrey snow springgreen
  steelblue tan teal thistle tomato turquoise violet wheat white whitesmoke yellow yellowgreen'

_brimlet() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # bash splits "--ink=bl" at the "=" (COMP_WORDBREAKS): the option is the word before it.
  [[ $prev == = ]] && ((COMP_CWORD > 1)) && prev=${COMP_WORDS[COMP_CWORD - 2]}
  # Where "=" breaks no word, "--ink=bl" is one word: what follows the "=" is completed, and each
  # match goes back with the option before it.
  local attached=
  if [[ $cur == --*=* ]]; then
    prev=${cur%%=*}
    attached=$prev=
    cur=${cur#*=}
  fi

  # After "--" every word is an input file.
  local i ended=
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -- ]] && ended=yes
  done

  # The word as typed may hold backslash escapes or begin with an open quote; readline
  # completes after such a quote and closes it itself, so match what the word spells.
  local typed=${cur//\\/} quoted=
  case $typed in
    \"* | \'*) typed=${typed:1} quoted=yes ;;
  esac

  [[ -z $ended ]] && case $prev in
    -o)
      # readline quotes the names and adds the slash after a directory.
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$typed")
      return 0
      ;;
    -f)
      # Family names hold spaces and other characters: outside quotes each match goes back
      # quoted for the shell.
      local family
      while IFS= read -r family; do
        [[ -n $family && $family == "$typed"* ]] || continue
        if [[ -n $quoted ]]; then
          COMPREPLY+=("$family")
        else
          COMPREPLY+=("$(printf '%q' "$family")")
        fi
      done < <(_brimlet_font_families)
      return 0
      ;;
    -fs | -j | --scale | --margin)
      return 0
      ;;
    --ink | --paper)
      mapfile -t COMPREPLY < <(compgen -P "$attached" -W "$_brimlet_colours" -- "$cur")
      return 0
      ;;
    --encoding)
      mapfile -t COMPREPLY < <(compgen -P "$attached" -W 'cp932 shift_jis sjis utf-8 utf-16le
        utf-16be euc-jp' -- "$cur")
      return 0
      ;;
  esac

  if [[ -z $ended && -z $quoted && $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '-o -f -fs -j -q -r --recursive --encoding --mono --ink
      --paper --transparent --scale --margin --smallest --gallery --update --prune --name-files
      --help --version' -- "$cur")
    return 0
  fi
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$typed")
  return 0
}

complete -F _brimlet brimlet
