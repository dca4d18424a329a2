# bash completion for kvctl                                  -*- shell-script -*-
#
# Options are offered with the dashes typed (one or two), the values of
# -format, file names after the options that name files, and socket paths
# after -url (a path, or kv:// and a path). Once the
# request notation has started (the first argument that is not an option,
# "-" alone, or whatever follows "--"), nothing is offered: request names
# are the daemon's and cannot be listed here.

# The sockets among the files whose paths start with what is typed, and
# the folders to descend into, for -url: "/run/kvd.sock", or after kv://
# ("kv:///run/kvd.sock").
_kvctl_sockets()
{
    local prefix='' path=$cur f
    if [[ $path == kv://* ]]; then
        prefix=kv://
        path=${path#kv://}
    fi
    local IFS=$'\n' descend=false
    COMPREPLY=()
    for f in $(compgen -f -- "$path"); do
        if [[ -d $f ]]; then
            COMPREPLY+=("$prefix$f/")
            descend=true
        elif [[ -S $f ]]; then
            COMPREPLY+=("$prefix$f")
        fi
    done
    # A folder goes on: no space after it.
    $descend && compopt -o nospace
    # Readline replaces only what follows the last ":" of the word.
    __ltrim_colon_completions "$cur"
}

_kvctl()
{
    local cur prev words cword
    # Words hold their "=" and ":" (-format=json, kv://host:7000).
    _init_completion -n =: || return

    # -name=value: complete the value, as after "-name value".
    local split=false
    if [[ $cur == -?*=* ]]; then
        prev=${cur%%=*}
        cur=${cur#*=}
        split=true
    fi

    # Option names without their dash: switches, then text options.
    local switches=' help h version v verbose legal browse
        authenticate-on-connect as-file-configuration cert-create
        sun-trigger '
    local texts=' url u netrc format client-certificate client-key debug
        to-file-configuration file-configuration from-file-configuration '
    switches=${switches//$'\n'/ } texts=${texts//$'\n'/ }

    # Walk the words before the cursor as kvctl parses them.
    local i word name value_next=""
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if [[ -n $value_next ]]; then
            value_next=""
            continue
        fi
        case $word in
            --) return ;;
            -) return ;;
            -*=*) continue ;;
            -*)
                name=${word#-}
                name=${name#-}
                [[ $texts == *" $name "* ]] && value_next=1
                ;;
            *) return ;;
        esac
    done

    # The word under the cursor is the value of a text option: either the
    # word after it, or after "=".
    if [[ -n $value_next ]] || $split; then
        name=${prev#-}
        name=${name#-}
        case $name in
            format)
                COMPREPLY=($(compgen -W 'plist json' -- "$cur"))
                ;;
            netrc | client-certificate | client-key | debug)
                _filedir
                ;;
            to-file-configuration | file-configuration | from-file-configuration)
                _filedir
                [[ $cur == "" || $cur == - ]] && ! $split && COMPREPLY+=(-)
                ;;
            url | u)
                if [[ $cur == /* || $cur == kv:///* ]]; then
                    _kvctl_sockets
                else
                    COMPREPLY=($(compgen -W 'kv:// dnssd://' -- "$cur"))
                    [[ ${#COMPREPLY[@]} -gt 0 ]] && compopt -o nospace
                fi
                ;;
            *)
                # A switch given "=": its values.
                if [[ $switches == *" $name "* ]]; then
                    COMPREPLY=($(compgen -W 'true false' -- "$cur"))
                fi
                ;;
        esac
        return
    fi

    if [[ $cur == -* ]]; then
        local all="$switches $texts" dashes=-
        [[ $cur == --* ]] && dashes=--
        COMPREPLY=($(compgen -W "$all" -P "$dashes" -- "${cur#"$dashes"}"))
        return
    fi
    # A request name would start here: nothing to offer.
} &&
    complete -F _kvctl kvctl

# ex: filetype=sh
