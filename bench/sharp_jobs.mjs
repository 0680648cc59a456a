// sharp's side of bench/image_j1.sh: runs one image job over a list of files
// and writes each result under the same name into OUT_DIR.
//
//   UV_THREADPOOL_SIZE=2 node bench/sharp_jobs.mjs J1|J2|J3 OUT_DIR FILE...
//
// Two images at a time (a pool of two promises), each on one libvips thread
// and without sharp's operation cache: its fastest way on two cores. sharp
// is loaded from SHARP_PREFIX (an `npm install --prefix` folder), by default
// build/sharp beside this folder.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const prefix = process.env.SHARP_PREFIX || path.join(here, '..', 'build', 'sharp');
const sharp = createRequire(path.join(prefix, 'node_modules', '/'))('sharp');

const jobs = {
  // Width 1920 keeping the aspect, JPEG quality 85; sharp's defaults
  // otherwise, so its JPEG shrink-on-load stays on.
  J1: (img) => img.resize({ width: 1920, kernel: 'lanczos3' }).jpeg({ quality: 85 }),
  // Half size (width 1000), PNG with sharp's default settings.
  J2: (img) => img.resize({ width: 1000, kernel: 'lanczos3' }).png(),
  // Decode and re-encode at JPEG quality 75, no resize.
  J3: (img) => img.jpeg({ quality: 75 }),
};

const [job, outDir, ...files] = process.argv.slice(2);
if (!jobs[job] || !outDir || files.length === 0) {
  console.error('usage: node sharp_jobs.mjs J1|J2|J3 OUT_DIR FILE...');
  process.exit(2);
}

sharp.concurrency(1);
sharp.cache(false);

let next = 0;
async function worker() {
  while (next < files.length) {
    const file = files[next++];
    await jobs[job](sharp(file)).toFile(path.join(outDir, path.basename(file)));
  }
}

try {
  await Promise.all([worker(), worker()]);
} catch (err) {
  console.error(`sharp ${job}: ${err.message}`);
  process.exit(1);
}
