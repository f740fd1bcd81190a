// Types of the test extension's Noise side, for the browser tests written in TypeScript.
export interface KeyPair {
  priv: Buffer;
  pub: Buffer;
}
export declare const PAIRING_PSK_LABEL: string;
export declare function keypair(): KeyPair;
export declare function pairingPsk(code: string): Buffer;
export declare class Initiator {
  constructor(
    pattern: "KK" | "XXpsk3",
    s: KeyPair,
    options?: { rs?: Buffer | null; psk?: Buffer | null },
  );
  /** The responder's static key: given for KK, learnt during XXpsk3. */
  rs: Buffer | null;
  write(): { message: Buffer; done: boolean };
  read(message: Buffer): boolean;
  seal(text: string): string;
  open(sealed: string): string;
}
