// Output that arrives for a leaf while it has no renderer: a ring of 16 KiB blocks capped at 1 MiB,
// oldest blocks dropped first. Replay starts at a line boundary after a notice when bytes were lost.

const DROPPED_NOTICE = new TextEncoder().encode(
  "\r\n\x1b[0m\x1b[2m[vorn: some output was dropped while this tab was hidden]\x1b[0m\r\n",
);

export class DormantRing {
  readonly byteCap: number;
  readonly blockSize: number;
  blocks: Uint8Array[] = [];
  head = 0; // index of the oldest kept block
  tailLen = 0; // bytes used in the last block
  total = 0;
  overflowed = false;

  constructor(byteCap = 1048576, blockSize = 16384) {
    this.byteCap = byteCap;
    this.blockSize = blockSize;
  }

  push(data: Uint8Array): void {
    let off = 0;
    while (off < data.length) {
      if (this.blocks.length === this.head || this.tailLen === this.blockSize) {
        this.blocks.push(new Uint8Array(this.blockSize));
        this.tailLen = 0;
      }
      const last = this.blocks[this.blocks.length - 1]!;
      const n = Math.min(this.blockSize - this.tailLen, data.length - off);
      last.set(data.subarray(off, off + n), this.tailLen);
      this.tailLen += n;
      this.total += n;
      off += n;
    }
    while (this.total > this.byteCap && this.blocks.length - this.head > 1) {
      this.total -= this.blockSize; // only full blocks are ever dropped: the last one is held
      this.head++;
      this.overflowed = true;
    }
    if (this.head > 16 && this.head > this.blocks.length / 2) {
      this.blocks = this.blocks.slice(this.head);
      this.head = 0;
    }
  }

  get size(): number {
    return this.total;
  }

  drain(sink: (bytes: Uint8Array) => void): void {
    const kept = this.blocks.length - this.head;
    if (kept > 0 || this.overflowed) {
      let skip = 0;
      if (this.overflowed) {
        sink(DROPPED_NOTICE);
        if (kept > 0) {
          const first = this.view(this.head);
          const lf = first.indexOf(0x0a);
          if (lf >= 0) skip = lf + 1;
        }
      }
      for (let i = this.head; i < this.blocks.length; i++) {
        const v = this.view(i);
        const part = i === this.head ? v.subarray(skip) : v;
        if (part.length > 0) sink(part);
      }
    }
    this.clear();
  }

  clear(): void {
    this.blocks = [];
    this.head = 0;
    this.tailLen = 0;
    this.total = 0;
    this.overflowed = false;
  }

  private view(i: number): Uint8Array {
    const b = this.blocks[i]!;
    return i === this.blocks.length - 1 ? b.subarray(0, this.tailLen) : b;
  }
}
