"""Mounts a folder through FUSE (libfuse 2) as it is, but for hard links, which it refuses with
EPERM as file systems for memory cards and many for cloud folders do. libfuse 2 knows no rename
flags, so the kernel refuses those (EINVAL) by itself. Given --chmod-error=NAME (an errno name
such as EPERM), it refuses to set file modes with that error, as some FUSE file systems do.

Usage: /usr/bin/python3 withouthardlinks.py FOLDER [--chmod-error=NAME] MOUNTPOINT
Stays in the foreground, one request at a time, until unmounted (fusermount -u MOUNTPOINT)."""

import errno
import os
import sys

import fusepy

STAT_FIELDS = ('st_mode', 'st_nlink', 'st_size', 'st_uid', 'st_gid', 'st_atime', 'st_mtime',
               'st_ctime')


class WithoutHardLinks(fusepy.Operations):
    def __init__(self, folder, chmod_error):
        self.folder = folder
        self.chmod_error = chmod_error

    def real(self, path):
        return os.path.join(self.folder, path.lstrip('/'))

    def getattr(self, path, fh=None):
        status = os.lstat(self.real(path))
        return {field: getattr(status, field) for field in STAT_FIELDS}

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(self.real(path))

    def link(self, target, source):
        raise fusepy.FuseOSError(errno.EPERM)

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def symlink(self, target, source):
        os.symlink(source, self.real(target))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def unlink(self, path):
        os.unlink(self.real(path))

    def chmod(self, path, mode):
        if self.chmod_error:
            raise fusepy.FuseOSError(self.chmod_error)
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.lchown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), times, follow_symlinks=False)

    def truncate(self, path, length, fh=None):
        os.truncate(self.real(path), length)

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_RDWR | os.O_CREAT, mode)

    def open(self, path, flags):
        return os.open(self.real(path), flags)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)

    def statfs(self, path):
        status = os.statvfs(self.real(path))
        return {field: getattr(status, field) for field in (
            'f_bsize', 'f_frsize', 'f_blocks', 'f_bfree', 'f_bavail', 'f_files', 'f_ffree',
            'f_favail', 'f_flag', 'f_namemax')}


if __name__ == '__main__':
    folder, mountpoint = sys.argv[1], sys.argv[-1]
    options = dict(argument.split('=', 1) for argument in sys.argv[2:-1])
    chmod_error = getattr(errno, options.get('--chmod-error', ''), None)
    fusepy.FUSE(WithoutHardLinks(folder, chmod_error), mountpoint, foreground=True,
                nothreads=True)
