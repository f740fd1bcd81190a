// The EFF large word list for passphrases: 7,776 words. Loaded on demand, in a chunk of its own.
// Word list © 2016 Electronic Frontier Foundation (eff.org), licensed under CC BY 3.0 US; used unchanged.
import text from './eff-large-wordlist.txt?raw';

export const EFF_LARGE_WORDLIST: readonly string[] = Object.freeze(text.split('\n').filter((word) => word !== ''));
