# fish completion for kvctl.
#
# kvctl's options take one or two dashes; both forms are offered. Once the
# request notation has started (the first word that is not an option, "-"
# alone, or whatever follows "--"), nothing is offered: request names are
# the daemon's.

function __kvctl_in_options -d "true while kvctl is still reading options"
    set -l text url u netrc format client-certificate client-key debug \
        to-file-configuration file-configuration from-file-configuration
    set -l words (commandline -opc)
    set -e words[1]
    set -l value_next 0
    for word in $words
        if test $value_next = 1
            set value_next 0
            continue
        end
        switch $word
            case '--' '-'
                return 1
            case '-*=*'
                continue
            case '-*'
                set -l name (string replace -r '^--?' '' -- $word)
                contains -- $name $text; and set value_next 1
            case '*'
                return 1
        end
    end
    return 0
end

# Values of -url: kv:// and dnssd://, or after "/" or "kv:///" the sockets
# among the files that start so, and the folders to descend into.
function __kvctl_urls
    set -l token (commandline -ct)
    set -l prefix ''
    set -l path $token
    if string match -q -- 'kv:///*' $token
        set prefix kv://
        set path (string sub -s 6 -- $token)
    else if not string match -q -- '/*' $token
        printf '%s\n' kv:// dnssd://
        return
    end
    for f in $path*
        if test -d $f
            echo $prefix$f/
        else if test -S $f
            echo $prefix$f
        end
    end
end

complete -c kvctl -f
# Each option: its names, whether it takes a value, the description.
function __kvctl_option
    set -l names (string split ' ' -- $argv[1])
    set -l takes $argv[2]
    set -l desc $argv[3]
    set -l args
    for name in $names
        set -a args -o $name -l $name
    end
    if test $takes = text
        complete -c kvctl -n __kvctl_in_options $args -r -d $desc $argv[4..-1]
    else
        complete -c kvctl -n __kvctl_in_options $args -d $desc
    end
end

__kvctl_option 'help h' switch 'Show this help message and exit'
__kvctl_option 'version v' switch 'Show version details and exit'
__kvctl_option 'url u' text 'URL to connect to (kv://, dnssd://, a socket)' -x -a '(__kvctl_urls)'
__kvctl_option verbose switch 'Show progress and debugging information'
__kvctl_option netrc text 'Path to netrc file for authentication' -F
__kvctl_option legal switch 'Show legal notices and exit'
__kvctl_option browse switch 'List daemons in the local DNS-SD domain'
__kvctl_option format text 'Output format' -x -a 'plist json'
__kvctl_option authenticate-on-connect switch 'Authenticate after connecting before requests'
__kvctl_option client-certificate text 'Path to client PEM encoded X.509 certificate' -F
__kvctl_option client-key text 'Path to client PEM encoded X.509 key' -F
__kvctl_option debug text 'Path to write debugging information (macOS only)' -F
__kvctl_option 'to-file-configuration file-configuration' text 'Path to write requests for file configuration; - for stdout' -F -a -
__kvctl_option from-file-configuration text 'Path to read requests from file configuration; - for stdin' -F -a -
__kvctl_option as-file-configuration switch 'Apply requests as file configuration (macOS only)'
__kvctl_option cert-create switch 'Reserved: write a new self-signed PKCS#12 certificate'
__kvctl_option sun-trigger switch 'Reserved: print the next sun-event time'
functions -e __kvctl_option
