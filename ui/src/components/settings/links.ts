// The maker's pages and address shown on the About page, and the copy helper.

export const PRODUCT_URL = 'https://www.kelm.example/parvex';
export const SUPPORT_URL = 'https://www.kelm.example/parvex/support';
export const CONTACT_ADDRESS = 'support@kelm.example';

/** The licences of the libraries the program bundles, a text file the program serves beside index.html. */
export const NOTICES_PATH = 'third-party-notices.txt';

/**
 * Puts `text` on the clipboard: through the page's clipboard access in a
 * secure context, else through a hidden text area and the copy command.
 * Answers whether it went through; a failure is not reported to the user.
 */
export async function copyText(text: string): Promise<boolean> {
  try {
    if (window.isSecureContext && navigator.clipboard) {
      await navigator.clipboard.writeText(text);
      return true;
    }
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.left = '-9999px';
    area.style.opacity = '0';
    document.body.appendChild(area);
    try {
      area.select();
      return document.execCommand('copy');
    } finally {
      area.remove();
    }
  } catch {
    return false;
  }
}
