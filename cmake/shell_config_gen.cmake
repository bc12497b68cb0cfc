# cmake -DIN=<shell.json.in> -DOUT=<shell.json> -DHOST_FILE=<host file> -DICON=<icon> -P this
# The shell configuration text for one program build, naming its start page's host.
file(READ ${HOST_FILE} KIRVANEL_START_HOST)
set(KIRVANEL_ICON_PATH ${ICON})
configure_file(${IN} ${OUT} @ONLY)
