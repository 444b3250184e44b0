"""Stand-ins for a MySQL server that the tests run beside the command: a scripted
server (mysql_peer) and a proxy in front of a real one that records or breaks the
link (fault_proxy), sharing the wire helpers in wire. Run each with the tests folder
on the module path: python3 -m doubles.mysql_peer ..., python3 -m doubles.fault_proxy ...
"""
