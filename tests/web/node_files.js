// Linked into the node test suites, which read and write the real disk
// (NODERAWFS). There emscripten 3.1.6's fsync looks for a mount that real
// files lack, and throws a TypeError; this one has node sync the file.
mergeInto(LibraryManager.library, {
  fd_sync__deps: ['$SYSCALLS', '$FS'],
  fd_sync: function(fd) {
    try {
      fs.fsyncSync(SYSCALLS.getStreamFromFD(fd).nfd);
      return 0;
    } catch (e) {
      if (e instanceof FS.ErrnoError) return e.errno;
      if (e.code === 'EIO') return {{{ cDefine('EIO') }}};
      if (e.code === 'EBADF') return {{{ cDefine('EBADF') }}};
      return {{{ cDefine('EINVAL') }}};
    }
  },
});
