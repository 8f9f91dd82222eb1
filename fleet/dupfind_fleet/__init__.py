"""dupfind-fleet: a duplicate search over several machines on Dask.

Each machine's own ``dupfind`` walks and reads its files (``--list-files``,
``--hash-files``); only paths, sizes, identities and hashes cross the
network, and the grouping is done here.
"""
